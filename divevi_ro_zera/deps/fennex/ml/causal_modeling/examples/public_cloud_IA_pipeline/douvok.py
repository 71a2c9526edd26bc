"""Alert encoder of the incident-alert example.

Implements the raw-to-encoded input adapter for monitoring alerts (anomaly
events raised by the monitoring of an underlying network): it reads alert
sequences, encodes every alert as a multi-one-hot vector (one integer code per
feature segment, each code looked up in a codebook of the frequent values of
one alert field), and saves and loads its parameters (the codebooks).

Codebook files are JSON; the obsolete pickle form is still read, as plain data
only (dicts, lists, tuples, texts, numbers, booleans, None): a pickle naming
any other object is refused before anything runs.
"""
from divevi_ro_zera.deps.fennex.ml.causal_modeling.algorithms.taeraex import InputAdapterRawToEncoded

import collections
import json
import pickle  # noqa: F401

import lazy_import
import numpy as np

from divevi_ro_zera._safe_pickle import restricted_load

# nltk is imported at the first tokenisation, never when this module loads.
word_tokenize = lazy_import.lazy_callable("nltk.tokenize.word_tokenize")
_PunktSentenceTokenizer = lazy_import.lazy_callable("nltk.tokenize.punkt.PunktSentenceTokenizer")

SERVICE_KEY = "service"
RESOURCE_KEY = "resource"
EVENT_KEY = "event"
TEXT_KEY = "text"
TEXTFIELD_TAKE_NCHARS = 30
RESOURCEFIELD_TAKE_NCHARS = 3
REGION_KEY = "region"
DATACENTER_KEY = "datacenter"
SEVERITY_KEY = "severity"
TIMEDELTA_KEY = "timedelta"

_sentence_splitter = []


def _split_sentences(s):
    """Sentences of ``s`` by nltk's Punkt splitter with its built-in (untrained) parameters."""
    if not _sentence_splitter:
        _sentence_splitter.append(_PunktSentenceTokenizer())
    return _sentence_splitter[0].tokenize(s)


def _describe(descr, d, generate_descr):
    if generate_descr:
        descr.append(("discrete", len(d) + 1))


class appAdapterDuzudarFeatures(InputAdapterRawToEncoded):
    """Extracts multi-one-hot features from json formatted Duzudar features. Multiple feature versions supported."""

    def __init__(self, feature_version="v4", verbose=True, encoder_dicts=None, *argv, **kwargs):
        super().__init__(*argv, **kwargs)
        self.version_to_func_map = {
            "v4": self.encode_one_duzudar_alert_v4,
            "v3": self.encode_one_duzudar_alert_v3,
            "v2": self.encode_one_duzudar_alert_v2,
            "v1": self.encode_one_duzudar_alert_v1,
        }
        if feature_version not in self.version_to_func_map:
            raise ValueError("ERROR: requested feature version " + str(feature_version)
                             + " is not supported (supported versions: "
                             + ",".join(self.version_to_func_map.keys()) + ")")
        self.feature_version = feature_version
        self.verbose = verbose
        self.verbose_prefix = self.__class__.__name__
        self.encoder_dicts = encoder_dicts

    def fit(self, alerts):
        """Builds the codebooks of the encoder's feature version from ``alerts`` (count floor 200) and returns them."""
        self.encoder_dicts = self.generate_lookup_dicts(alerts=alerts, encoder_version=self.feature_version,
                                                        verbose=self.verbose)
        return self.encoder_dicts

    def encode(self, alerts, id_field="id"):
        """(feature matrix, alert identifiers, description of a feature vector) of the list ``alerts``."""
        return self.generate_static_features(alerts, id_field=id_field)

    def get_encoder_params(self):
        """The codebook set, or None before one was given, fitted or loaded."""
        return self.encoder_dicts

    def _unsupported_handle(self, f):
        return ValueError(self.verbose_prefix + " (ERROR): unsupported handle type " + str(type(f)))

    def load(self, f):
        """Reads the codebook set from a readable stream (JSON) or a file name.

        A name ending in "json" is read as JSON; any other name as the obsolete
        pickle form, which admits plain data only.
        """
        if hasattr(f, "read"):
            dicts = json.load(f)
        elif isinstance(f, str):
            if f.endswith("json"):
                with open(f, "rt") as fh:
                    dicts = json.load(fh)
            else:
                with open(f, "rb") as fh:
                    dicts = restricted_load(fh, source=f)
                if self.verbose:
                    print("WARN: Pickle encoder dict format is obsolete!")
        else:
            raise self._unsupported_handle(f)
        self.encoder_dicts = dicts

    def save(self, f):
        """Writes the codebook set as indented JSON to a writable stream or a file name."""
        if self.encoder_dicts is None:
            raise RuntimeError("%s (ERROR): Save request failed. Encoder parameters not set." % self.verbose_prefix)
        if hasattr(f, "write"):
            json.dump(self.encoder_dicts, f, indent=4)
        elif isinstance(f, str):
            with open(f, "wt") as fh:
                json.dump(self.encoder_dicts, fh, indent=4)
        else:
            raise self._unsupported_handle(f)

    @staticmethod
    def my_tokenize(s):
        """Word tokens of ``s``; a token holding a digit becomes "$NUM"."""
        tokens = [token for sentence in _split_sentences(s)
                  for token in word_tokenize(sentence, preserve_line=True)]
        return ["$NUM" if any(ch.isdigit() for ch in token) else token for token in tokens]

    @staticmethod
    def encode_via_dict(entry, d):
        """The code of ``entry`` in codebook ``d``; the codebook's size when it is not a key."""
        if entry in d:
            return d[entry]
        return len(d)

    @staticmethod
    def encode_one_duzudar_alert_v1(alert, master_dict, text_preproc_fct=my_tokenize, generate_descr=False):
        """Eight codes: service, five resource pieces, event, text (REST-API records)."""
        service_dict = master_dict[SERVICE_KEY]
        resource_dicts = master_dict[RESOURCE_KEY]
        event_dict = master_dict[EVENT_KEY]
        text_dict = master_dict[TEXT_KEY]
        descr = []
        assert len(service_dict) > 0 and SERVICE_KEY in alert
        service_fea = appAdapterDuzudarFeatures.encode_via_dict(alert[SERVICE_KEY][0], service_dict)
        _describe(descr, service_dict, generate_descr)
        resource_feas = _resource_codes(alert, resource_dicts, 3, descr, generate_descr)
        assert len(event_dict) > 0 and EVENT_KEY in alert
        event_fea = appAdapterDuzudarFeatures.encode_via_dict(alert[EVENT_KEY], event_dict)
        _describe(descr, event_dict, generate_descr)
        text_fea = _text_code(alert, text_dict, text_preproc_fct, descr, generate_descr)
        fea_final = [service_fea] + resource_feas + [event_fea, text_fea]
        return (fea_final, descr) if generate_descr else fea_final

    @staticmethod
    def encode_one_duzudar_alert_v2(alert, master_dict, text_preproc_fct=my_tokenize, generate_descr=False):
        """Region, datacenter, service, event, severity, timedelta (when coded), five resource pieces, text."""
        descr = []
        fea = _key_loop_codes(alert, master_dict, (REGION_KEY, DATACENTER_KEY, SERVICE_KEY, EVENT_KEY,
                                                   SEVERITY_KEY, TIMEDELTA_KEY), "v2", descr, generate_descr)
        fea += _resource_codes(alert, master_dict[RESOURCE_KEY], 3, descr, generate_descr)
        fea.append(_text_code(alert, master_dict[TEXT_KEY], text_preproc_fct, descr, generate_descr))
        return (fea, descr) if generate_descr else fea

    @staticmethod
    def encode_one_duzudar_alert_v3(alert, master_dict, text_preproc_fct=my_tokenize, generate_descr=False):
        """Event and the first two resource pieces (three codes): the simplified dump records."""
        descr = []
        fea = _key_loop_codes(alert, master_dict, (EVENT_KEY,), "v3", descr, generate_descr)
        fea += _resource_codes(alert, master_dict[RESOURCE_KEY], 2, descr, generate_descr)
        return (fea, descr) if generate_descr else fea

    @staticmethod
    def encode_one_duzudar_alert_v4(alert, master_dict, text_preproc_fct=my_tokenize, generate_descr=False):
        """Event, severity and five resource pieces (dump records)."""
        descr = []
        fea = _key_loop_codes(alert, master_dict, (EVENT_KEY, SEVERITY_KEY), "v4", descr, generate_descr)
        fea += _resource_codes(alert, master_dict[RESOURCE_KEY], 3, descr, generate_descr)
        return (fea, descr) if generate_descr else fea

    @staticmethod
    def generate_capped_dict(values, count_floor, verbose=True):
        """Codebook of the values seen more than ``count_floor`` times, most frequent first (ties: first seen)."""
        assert count_floor >= 0
        d = {}
        # Counter keeps first-occurrence order and most_common sorts stably by count.
        for value, count in collections.Counter(values).most_common():
            if count > count_floor:
                d[value] = len(d)
        if verbose:
            print("INFO: generate_capped_dict: created a dict with %d entries" % len(d))
        return d

    @staticmethod
    def generate_lookup_dicts(alerts, encoder_version="v1", count_floor=200, verbose=True):
        """The codebook set of feature version ``encoder_version`` learnt from ``alerts``."""
        capped = appAdapterDuzudarFeatures.generate_capped_dict
        if encoder_version == "v1":
            dicts = {}
            dicts[SERVICE_KEY] = capped([a[SERVICE_KEY][0] for a in alerts], 0, verbose=True)
            dicts[EVENT_KEY] = capped([a[EVENT_KEY] for a in alerts], 0, verbose=True)
        elif encoder_version in ("v2", "v3", "v4"):
            dicts = {}
            dicts[REGION_KEY] = capped([a[REGION_KEY] for a in alerts], count_floor, verbose=verbose)
            dicts[DATACENTER_KEY] = capped([a[DATACENTER_KEY] for a in alerts], count_floor, verbose=verbose)
            dicts[SERVICE_KEY] = capped([a[SERVICE_KEY][0] for a in alerts], count_floor, verbose=verbose)
            dicts[EVENT_KEY] = capped([a[EVENT_KEY] for a in alerts], 0, verbose=verbose)
            dicts[SEVERITY_KEY] = capped([a[SEVERITY_KEY] for a in alerts], count_floor, verbose=verbose)
            if TIMEDELTA_KEY in alerts[0]:
                dicts[TIMEDELTA_KEY] = capped([a[TIMEDELTA_KEY] for a in alerts], 1, verbose=verbose)
        else:
            raise ValueError("ERROR: unsupported encoder format %s" % (encoder_version,))
        pieces = [[] for _ in range(5)]
        for a in alerts:
            parts = a[RESOURCE_KEY].split(".")
            pieces[0].append(parts[0][:RESOURCEFIELD_TAKE_NCHARS])
            for k in (1, 2):
                if len(parts) > k:
                    pieces[2 * k - 1].append(parts[k])
                    pieces[2 * k].append(parts[k][:RESOURCEFIELD_TAKE_NCHARS])
        dicts[RESOURCE_KEY] = [capped(p, 5, verbose=verbose) for p in pieces]
        texts = [" ".join(appAdapterDuzudarFeatures.my_tokenize(a[TEXT_KEY]))[:TEXTFIELD_TAKE_NCHARS]
                 for a in alerts]
        dicts[TEXT_KEY] = capped(texts, 10, verbose=verbose)
        return dicts

    def generate_static_features(self, alerts, id_field="id"):
        """Encodes the list ``alerts``: (feature matrix, identifiers under ``id_field``, description)."""
        F = []
        info = []
        assert isinstance(alerts, list)
        assert len(alerts) > 0
        encode_one = self.version_to_func_map[self.feature_version]
        _, descr = encode_one(alerts[0], self.encoder_dicts, text_preproc_fct=appAdapterDuzudarFeatures.my_tokenize,
                              generate_descr=True)
        for alert in alerts:
            F.append(encode_one(alert, self.encoder_dicts, text_preproc_fct=appAdapterDuzudarFeatures.my_tokenize,
                                generate_descr=False))
            info.append(alert[id_field])
        F = np.asarray(F)
        info = np.asarray(info)
        assert len(F) == len(info)
        if self.verbose:
            print(self.verbose_prefix + " (INFO): Processed " + str(len(alerts)) + " original alerts")
        return F, info, descr


def _key_loop_codes(alert, master_dict, keys, version, descr, generate_descr):
    """Codes of the whole-value fields ``keys`` (the first element for the service field)."""
    fea = []
    for key in keys:
        if key == TIMEDELTA_KEY and TIMEDELTA_KEY not in master_dict:
            continue
        d = master_dict[key]
        if key not in alert:
            raise RuntimeError("ERROR: the key '" + str(key) + "' (needed for format " + version
                               + ") not found in the alert object")
        assert len(d) > 0
        value = alert[key][0] if key == SERVICE_KEY else alert[key]
        fea.append(appAdapterDuzudarFeatures.encode_via_dict(value, d))
        _describe(descr, d, generate_descr)
    return fea


def _resource_codes(alert, resource_dicts, npieces, descr, generate_descr):
    """Codes of the first ``npieces`` "."-separated resource pieces: the first truncated, later ones
    whole and truncated; a missing piece gets the null codes."""
    assert len(resource_dicts) == 5 and RESOURCE_KEY in alert
    parts = alert[RESOURCE_KEY].split(".")
    encode = appAdapterDuzudarFeatures.encode_via_dict
    fea = [encode(parts[0][:RESOURCEFIELD_TAKE_NCHARS], resource_dicts[0])]
    _describe(descr, resource_dicts[0], generate_descr)
    for k in range(1, npieces):
        whole, cut = resource_dicts[2 * k - 1], resource_dicts[2 * k]
        if len(parts) > k:
            fea += [encode(parts[k], whole), encode(parts[k][:RESOURCEFIELD_TAKE_NCHARS], cut)]
        else:
            fea += [len(whole), len(cut)]
        _describe(descr, whole, generate_descr)
        _describe(descr, cut, generate_descr)
    return fea


def _text_code(alert, text_dict, text_preproc_fct, descr, generate_descr):
    """Code of the first 30 characters of the alert's tokens joined by blanks."""
    assert len(text_dict) > 0 and TEXT_KEY in alert
    joined = " ".join(text_preproc_fct(alert[TEXT_KEY]))
    code = appAdapterDuzudarFeatures.encode_via_dict(joined[:TEXTFIELD_TAKE_NCHARS], text_dict)
    _describe(descr, text_dict, generate_descr)
    return code
