"""The tests' s3rver buckets keep within one page of a listing: s3rver lists a page in the order of its own file
names on disk and starts the next after the page's last key in byte order, so a listing past one page skips keys
where "<id>" and "<id>.<fingerprint>.sig" stand side by side. A bucket past one page is refused by the helper's
listing and fails the test that left it so, unless the test says it checked its listings."""
import uuid

import pytest

from object_store import without_aws_settings
from s3rver import PAGE, S3rverBucket, s3rver_endpoint  # noqa: F401 - a fixture

# The names of one version's record and signatures, as the store writes them and as earlier versions did.
NAMES = ("", ".5b6f8130ef5ecc88.sig", ".sig")


def versions(count):
    """The keys of ``count`` versions' records and signatures."""
    return [f".models/{base}{suffix}" for base in (uuid.uuid4() for _ in range(count)) for suffix in NAMES]


@pytest.fixture
def bucket(s3rver_endpoint, monkeypatch):
    """A fresh bucket of s3rver that the test itself judges at its end (not the fixture ``s3rver``)."""
    without_aws_settings(monkeypatch)
    return S3rverBucket(s3rver_endpoint)


def test_a_bucket_within_one_page_lists_every_key_in_byte_order(bucket):
    written = versions(20)
    bucket.put_many([(key, b"x") for key in written])
    assert bucket.keys() == sorted(written) and bucket.within_one_page()
    bucket.check_pages()  # passes


def test_a_bucket_past_one_page_is_refused_unless_the_test_checked_its_listings(bucket):
    written = versions(PAGE // len(NAMES) + 1)
    bucket.put_many([(key, b"x") for key in written])
    assert not bucket.within_one_page()
    with pytest.raises(AssertionError, match="holds more than 1,000 keys.*skips keys"):
        bucket.keys()
    with pytest.raises(pytest.fail.Exception, match="pages_checked"):
        bucket.check_pages()
    bucket.pages_checked = True
    bucket.check_pages()  # passes
