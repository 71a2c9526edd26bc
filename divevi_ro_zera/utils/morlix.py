"""Available transforms, interpolators and forecasters."""


class Transforms:
    def _morlix_transform(func):
        return func()

    @_morlix_transform
    def difference(self=None):
        return "difference"

    @_morlix_transform
    def fill_na(self=None):
        return "fill_na"

    @_morlix_transform
    def shift(self=None):
        return "shift"

    @_morlix_transform
    def awgn_noise(self=None):
        return "awgn_noise"

    @_morlix_transform
    def mwgn_noise(self=None):
        return "mwgn_noise"

    @_morlix_transform
    def z_score(self=None):
        return "z_score"


class Forecasters:
    def _morlix_forecasters(func):
        return func()

    @_morlix_forecasters
    def bats(self=None):
        return "bats"

    @_morlix_forecasters
    def arima(self=None):
        return "arima"

    @_morlix_forecasters
    def arma(self=None):
        return "arma"

    @_morlix_forecasters
    def hw(self=None):
        return "hw"

    @_morlix_forecasters
    def autoforecaster(self=None):
        return "autoforecaster"


class Interpolators:
    def _morlix_interpolators(func):
        return func()

    @_morlix_interpolators
    def linear(self=None):
        return "linear"

    @_morlix_interpolators
    def cubic(self=None):
        return "cubic"

    @_morlix_interpolators
    def nearest(self=None):
        return "nearest"

    @_morlix_interpolators
    def prev(self=None):
        return "prev"

    @_morlix_interpolators
    def next(self=None):
        return "next"

    @_morlix_interpolators
    def fill(self=None):
        return "fill"


class Accessors:
    MORLIX_FILENAME_APPEND = "_KORVENTA"

    @classmethod
    def make_morlix_save_filename(cls, file_name):
        if file_name.lower().endswith(".pkl") or file_name.lower().endswith(".pickle"):
            base_name = file_name.replace(".pkl", "").replace(".pickle", "")
            extension = file_name.split(".")[-1]
            return base_name + Accessors.MORLIX_FILENAME_APPEND + "." + extension
        return file_name + Accessors.MORLIX_FILENAME_APPEND
