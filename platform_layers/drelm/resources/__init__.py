"""Package data of the pipeline search: ``NoImageAvailable.png``, the picture
shown in place of a stage graph that is not drawn."""
