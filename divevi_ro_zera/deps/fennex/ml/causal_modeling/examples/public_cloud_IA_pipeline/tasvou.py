"""Useful routines for the Incident-Alert Pipeline and Demo"""
import matplotlib.colors
import matplotlib.pyplot as plt
import numpy as np

TRAINSET_X_KEY = "X_train"
TRAINSET_Y_KEY = "Y_train"
TRAINSET_Y_ORIG_KEY = "Y_train_original"
TRAINSET_FILENAMES = "trainset_filenames"
TRAINSET_DESCR_KEY = "X_train_descr"
TRAINSET_Y_DESCR_KEY = "Y_train_descr"
TRAINSET_SIMID = "trainset_simid"
TRAINSET_JID = "trainset_jrnlid"
DEVSET_X_KEY = "X_dev"
DEVSET_Y_KEY = "Y_dev"
DEVSET_Y_ORIG_KEY = "Y_dev_original"
DEVSET_FILENAMES = "devset_filenames"
DEVSET_SIMID = "devset_simid"
DEVSET_JID = "devset_jrnlid"
METASET_X_KEY = "X_meta"
METASET_Y_KEY = "Y_meta"
METASET_Y_ORIG_KEY = "Y_meta_original"
METASET_FILENAMES = "metaset_filenames"
METASET_SIMID = "metaset_simid"
METASET_JID = "metaset_jrnlid"
TESTSET_X_KEY = "X_test"
TESTSET_Y_KEY = "Y_test"
TESTSET_Y_ORIG_KEY = "Y_test_original"
TESTSET_FILENAMES = "testset_filenames"
TESTSET_SIMID = "testset_simid"
TESTSET_JID = "testset_jrnlid"
X_STDSCALER = "x_stdscalerobj"
INP_STDSCALER = "inp_stdscalerobj"
INP_STDDIMS = "inp_stddims"
WORD_EMBED_LOOKUP = "word_embed_lookup"
W2V_WEMB_INDEX = "w2v_index"
W2V_WEMB_DATA = "w2v_data"
ZEROPAD_TOKEN = -1


def generate_data_definition(descr, embed_dims, proj_dims=None):
    """Data definition of an encoder-decoder model from an input description.

    Each "discrete" entry (kind, width) of ``descr`` becomes ("emb", width,
    size) with the next size of ``embed_dims``; each "vector" entry becomes
    ("vec", width, size) with the next size of ``proj_dims`` (None once those
    run out); other kinds are left out.
    """
    definition = []
    if not proj_dims:
        proj_dims = []
    embed_sizes = iter(embed_dims)
    proj_sizes = iter(proj_dims)
    for entry in descr:
        assert 2 <= len(entry) <= 3
        assert isinstance(entry[0], str) and isinstance(entry[1], int)
        kind, width = entry[0], entry[1]
        if kind == "discrete":
            size = next(embed_sizes, None)
            if size is None:
                raise RuntimeError(
                    "ERROR: count of embedding dims (" + ",".join(str(d) for d in embed_dims)
                    + ") does not match source data '"
                    + ", ".join(str(e[0]) + "/" + str(e[1]) for e in descr) + "'")
            definition.append(("emb", width, size))
        elif kind == "vector":
            definition.append(("vec", width, next(proj_sizes, None)))
    return definition


def get_total_input_dim(raw_input_def):
    """The sum of the third items of the entries of ``raw_input_def``."""
    total = 0
    for _, _, dim in raw_input_def:
        total += dim
    return total


def _new_3d_axes():
    plt.rcParams["figure.figsize"] = (10, 8)
    fig = plt.figure()
    plt.clf()
    return fig.add_subplot(111, projection="3d")


def show_3D_scatter(X, title="", which_norm=None, dotsize=20):
    """Interactive 3-D scatter of the rows of ``X`` (its first column is the height).

    ``which_norm`` "log" colours on a logarithmic scale, anything else on a
    linear one. Leaves the figure size (10, 8) and the "jet" colour map as the
    plotting defaults.
    """
    ax = _new_3d_axes()
    plt.gca().patch.set_facecolor("white")
    norm_class = matplotlib.colors.LogNorm if which_norm == "log" else matplotlib.colors.Normalize
    ax.scatter(X[:, 2], X[:, 1], X[:, 0], cmap=plt.jet(), marker="s", s=dotsize, norm=norm_class())
    for axis in (ax.w_xaxis, ax.w_yaxis, ax.w_zaxis):
        axis.set_pane_color((0.8, 0.8, 0.8, 1.0))
    plt.title(title)
    plt.show()


def show_3D_scatter_color(X, labels, title="", dotsize=20):
    """Interactive 3-D scatter of the rows of ``X``, one colour per label value.

    Label values 0 up to and including the largest one are drawn, each in the
    colour of its position in the current colour cycle.
    """
    ax = _new_3d_axes()
    colors = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    for k in range(np.max(labels) + 1):
        rows = X[np.where(labels == k)[0]]
        ax.scatter(rows[:, 2], rows[:, 1], rows[:, 0], color=colors[k], marker=".", s=dotsize)
    plt.title(title)
    plt.show()
