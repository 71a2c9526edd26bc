"""Search back-ends of the pipeline search engine.

Every module holds one search function and its asynchronous twin (the same
name followed by ``_async``). A search function cross-validates candidate
parameter settings on every path of a stage graph and returns, in path order,
the best pipeline of each path, its score (higher is better, NaN for a path
without a usable score), the number of parameter combinations tried and the
standard deviations of the best scores; some back-ends add two lists of
their own. A twin runs the same search and puts, after each finished path, the
pair [best pipelines so far, their scores] into the queue it is given.

The search engine imports a back-end only when it runs it, so a back-end whose
client library is missing fails only its own execution types.
"""
