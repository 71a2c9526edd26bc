from divevi_ro_zera.deps.drelm._submodules import lazy_submodules

__getattr__ = lazy_submodules(__name__)
