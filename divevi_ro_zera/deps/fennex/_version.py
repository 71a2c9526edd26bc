__version__ = "2.14.3"
