"""Small layers of our own for libraries this machine cannot install; used only when the real one is absent."""
