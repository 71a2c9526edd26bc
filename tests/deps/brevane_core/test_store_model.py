"""The model store as a whole under hypothesis' rule-based state machine (``store_model``): a team's machines
over one remote, with its key or without one, and a stranger who writes the remote's files; over our loopback
S3 store and over s3rver; and a team that shares one folder as its repository, without a remote. The repeatable
examples of each case are split into chunks (each its own seed) so that the workers share them; ``make
store-model`` runs about 1,000 examples under a new seed.
"""
import pytest
from store_model import S3rverStore, examples, folder_world, run_model, run_shared_folder, world_of  # noqa: F401

# The chunks of each case over the loopback store, of 15 examples each: with a key (the longer examples) in more
# chunks, so that the workers share them evenly.
CHUNKS = {True: 6, False: 3}
CASES = [(keyed, chunk) for keyed in (True, False) for chunk in range(CHUNKS[keyed])]


@pytest.mark.parametrize("keyed, chunk", CASES, ids=[f"{'key' if k else 'no key'}-{c}" for k, c in CASES])
def test_the_store_keeps_its_rules_over_any_sequence_of_steps(world_of, keyed, chunk):
    run_model(world_of(keyed), examples(15), chunk)


@pytest.mark.parametrize("keyed", [True, False], ids=["key", "no key"])
def test_the_store_keeps_its_rules_over_s3rver(world_of, s3rver, keyed):
    run_model(world_of(keyed, S3rverStore(s3rver)), examples(10 if keyed else 5), CHUNKS[keyed])


@pytest.mark.parametrize("chunk", range(2))
def test_a_shared_folder_keeps_one_history_and_refuses_saves_beside_what_does_not_verify(folder_world, chunk):
    run_shared_folder(folder_world, examples(20), chunk)
