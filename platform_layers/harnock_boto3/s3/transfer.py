"""Transfer agents: uploads and downloads of whole files, split into parts
and run on threads, over any client of the SDK."""

from boto3.s3.transfer import S3Transfer, TransferConfig  # noqa: F401
