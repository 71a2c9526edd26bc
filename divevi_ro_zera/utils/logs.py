"""The package logger of the product utilities.

Loading this module gives the root logger a stream handler with the
library's record format, unless the root logger has a handler already.
"""
import logging

logging.basicConfig(format="%(asctime)s - %(name)s - %(levelname)s - %(message)s")
tslogger = logging.getLogger("quenlo-ts-libs")
tslogger.setLevel(logging.DEBUG)
