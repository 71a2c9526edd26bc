"""A store key whose bytes are not UTF-8 text (set from a terminal or a file of another encoding: the environment
holds such bytes as escaped characters) is refused with ``signing.StoreKeyError`` naming the variable, wherever it
is read: no piece of the key is in the exception, its arguments, its traceback as printed, what it was raised from,
or the log. Machines are repository folders over one bucket: our loopback S3 store and s3rver."""
import logging
import tempfile
import traceback

import pytest
from catalog_blocks import TeamBlock
from test_store_signatures import KEY, TeamScaler, bucket, machines  # noqa: F401 - fixtures

from divevi_ro_zera.deps.brevane_core import signing
from divevi_ro_zera.deps.brevane_core.beta.catalog import ArtifactCatalog, Repository
from divevi_ro_zera.deps.brevane_core.beta.remotes import NoOpRemote

SECRET = "Sx9-q7ZkT4-pW2mN8-vR5yL3"
NOT_UTF8 = SECRET + "\udcff"  # the byte 0xff, as the environment gives it


def own_folder():
    return ArtifactCatalog([Repository(tempfile.mkdtemp(prefix="own-"), NoOpRemote(), default_repository=True)])


STEPS = {
    "store_key": lambda machines: signing.store_key(),
    "key_fingerprint": lambda machines: signing.key_fingerprint(),
    "verifying_keys": lambda machines: signing.verifying_keys(),
    "a listing over a remote": lambda machines: machines().models(),
    "a save into one's own folder": lambda machines: own_folder().save(TeamBlock(TeamScaler(1.0)), ["en"],
                                                                       model_name="m"),
}

# (the variable's value of DIVEVI_STORE_KEY, of DIVEVI_STORE_OLD_KEYS, the text the refusal gives)
SETTINGS = {
    "the current key": (NOT_UTF8, None, signing.NOT_TEXT),
    "an earlier key among others": (KEY, f"an earlier key, {NOT_UTF8}, another", signing.OLD_KEYS_NOT_TEXT),
    "the earlier keys as one key": (KEY, NOT_UTF8, signing.OLD_KEYS_NOT_TEXT),
}


def shown(exc):
    """Everything an exception shows: its text, repr and arguments, the traceback as printed (with the exceptions
    it was raised from), and the same of every exception it holds as its cause or context."""
    texts = ["".join(traceback.format_exception(type(exc), exc, exc.__traceback__))]
    while exc is not None:
        texts += [str(exc), repr(exc), repr(exc.args), repr(vars(exc))]
        exc = exc.__cause__ or exc.__context__
    return "\n".join(texts)


# An earlier key is read where a signature is checked, not by the two steps that read the current key alone.
CASES = [(setting, step) for setting in SETTINGS for step in STEPS
         if SETTINGS[setting][1] is None or step not in ("store_key", "key_fingerprint")]


@pytest.mark.parametrize("setting, step", CASES)
def test_a_key_that_is_not_utf8_is_refused_naming_the_variable_and_nothing_of_the_key(
        machines, monkeypatch, caplog, setting, step):
    current, earlier, refusal = SETTINGS[setting]
    caplog.set_level(logging.DEBUG)
    monkeypatch.setenv(signing.KEY_VARIABLE, current)
    if earlier is not None:
        monkeypatch.setenv(signing.OLD_KEYS_VARIABLE, earlier)
    with pytest.raises(signing.StoreKeyError) as info:
        STEPS[step](machines)
    assert str(info.value) == refusal
    assert info.value.__cause__ is None and info.value.__context__ is None
    what = shown(info.value) + caplog.text
    pieces = {SECRET[i:i + 8] for i in range(len(SECRET) - 7)}
    assert not [piece for piece in pieces if piece in what]
    assert "\\udcff" not in what and "\udcff" not in what


def test_a_key_of_the_team_set_as_utf8_text_signs_and_verifies_as_before(machines, monkeypatch):
    """The refusal's way on: the same characters set as UTF-8 text sign and verify, and an earlier key outside
    ASCII, listed as UTF-8 text, keeps what it signed loading."""
    monkeypatch.setenv(signing.KEY_VARIABLE, "clé de l'équipe")
    alice = machines()
    saved = alice.save(TeamBlock(TeamScaler(1.0)), ["en"], model_name="m")
    alice.repositories[0].push()
    assert signing.key_fingerprint() == signing.key_fingerprint("clé de l'équipe".encode("utf-8"))
    monkeypatch.setenv(signing.KEY_VARIABLE, KEY)
    monkeypatch.setenv(signing.OLD_KEYS_VARIABLE, "another, clé de l'équipe")
    assert machines().load("m").state == TeamScaler(1.0) and machines().models()["m"][0].uuid == saved.uuid
