"""Host wrapper of an engine season selector."""


class Rekrous:
    """A utility which determines a single season length once enough data has been collected."""

    def __init__(self, tsc, j_season_selector):
        self._tsc = tsc
        self._j_season_selector = j_season_selector

    def get_season_length(self, y):
        values = self._tsc.grepleik.convert_to_primitive_java_array(y, float)
        answer = self._j_season_selector.getSeasonLength(values)
        if type(answer) is int:
            return answer
        return int(answer)

    def get_multi_season_length(self, num_seasons, y):
        values = self._tsc.grepleik.convert_to_primitive_java_array(y, float)
        answer = self._j_season_selector.getMultiSeasonLength(num_seasons, values)
        lengths = []
        for i in range(len(answer)):
            lengths.append(answer[i])
        return lengths
