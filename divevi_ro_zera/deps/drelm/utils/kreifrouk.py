"""Generates episodic time-series data: one row per episode, holding all of
the episode's observations in one cell."""

import pandas as pd


def generate_episode_data(input_df, episode_id=None, sensor_columns=None, time_column=None,
                          episode_data_type=0):
    """Episode table of a long observation table.

    Parameters
    ----------
    input_df : pandas.DataFrame
        One row per observation.
    episode_id : str
        Column holding each row's episode id (required).
    sensor_columns : list
        Sensor columns to keep (default: none).
    time_column : str
        Time column, put first when given.
    episode_data_type : int
        0: each episode as a data frame; 1: as a dictionary (``to_dict``),
        the layout for scoring through a model-deployment service.

    Returns
    -------
    pandas.DataFrame with the columns ``episode_id`` and "episode_data", one
    row per episode in ascending id order.
    """
    episode_data = []
    ids = []
    if sensor_columns is None:
        sensor_columns = []
    if time_column is not None:
        columns = [time_column] + sensor_columns
    else:
        columns = sensor_columns
    for key, rows in input_df.groupby(episode_id):
        ids.append(key)
        data = rows[columns]
        if episode_data_type == 1:
            data = data.to_dict()
        elif episode_data_type == 0:
            pass
        else:
            raise Exception("`episode_data_type` value is invalid. Provide value of either 0 or 1.")
        episode_data.append(data)
    result = pd.DataFrame(ids)
    result.columns = [episode_id]
    result["episode_data"] = episode_data
    return result.sort_values(by=[episode_id]).reset_index(drop=True)
