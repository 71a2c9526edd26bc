"""Library configuration shared by everything that records the library's version."""

library_version = "0.1.0"
