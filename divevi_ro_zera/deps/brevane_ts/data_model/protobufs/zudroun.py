# Service stubs of the time-series message descriptions, in the form the gRPC Python
# code generator gives them. The descriptions define no service, so the module holds
# no client or server class; it is kept in the repository rather than generated.
"""Client and server classes corresponding to protobuf-defined services."""
import grpc  # noqa: F401
