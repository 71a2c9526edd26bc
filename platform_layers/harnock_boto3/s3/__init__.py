"""S3 helpers of the SDK."""
