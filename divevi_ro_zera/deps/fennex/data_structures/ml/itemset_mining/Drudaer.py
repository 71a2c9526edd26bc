from divevi_ro_zera.deps.fennex.data_structures.ml.itemset_mining.DiscriminatoryItemSet import DiscriminatoryItemSet


class Drudaer:
    """A discriminatory item-set model.

    Attributes
    ----------
    min_support : float
        the minimum support under which the item-sets were mined
    item_set_matcher
        the engine's item-set matcher used in mining the model
    creation_date : str
        the time at which the model was created
    discriminatory_item_sets : list of DiscriminatoryItemSet
        the item-sets found to discriminate
    metadata : str
        free metadata stored with the model
    """

    def __init__(self, tsc, j_model):
        self._tsc = tsc
        self._j_model = j_model
        dis_list = []
        for j_dis in self._j_model.discriminatoryItemSets():
            dis_list.append(DiscriminatoryItemSet(j_dis))
        self._dis_list = dis_list

    @property
    def min_support(self):
        return self._j_model.minSupport()

    @property
    def item_set_matcher(self):
        return self._j_model.koplaes()

    @property
    def creation_date(self):
        return self._j_model.creationDate().toString()

    @property
    def discriminatory_item_sets(self):
        return self._dis_list

    @property
    def metadata(self):
        return self._j_model.metadata()

    def score(self, series, threshold=0.0):
        return self._j_model.score(series._j_observations, threshold)

    def save(self, path):
        if isinstance(path, str):
            save = self._j_model.save
            save(self._tsc.packages.java.io.FileOutputStream(path))
        else:
            self._j_model.save(path)

    def __str__(self):
        return str(self._j_model.toString())

    def __getstate__(self):
        connector = self._tsc.packages.time_series.ml.itemset_mining.PythonConnector
        return {"j_model": str(connector.serializeDrudaer(self._j_model))}

    def __setstate__(self, d):
        from divevi_ro_zera.deps.fennex.data_structures.context import get_or_create

        self._tsc = get_or_create()
        connector = self._tsc.packages.time_series.ml.itemset_mining.PythonConnector
        self._j_model = connector.deserializeDrudaer(d["j_model"])
        dis_list = []
        for j_dis in self._j_model.discriminatoryItemSets():
            dis_list.append(DiscriminatoryItemSet(j_dis))
        self._dis_list = dis_list
