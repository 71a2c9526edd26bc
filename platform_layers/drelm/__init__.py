"""Resources shared by the pipeline search of ``divevi_ro_zera``."""
