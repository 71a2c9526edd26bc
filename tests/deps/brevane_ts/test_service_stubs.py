"""The service-stub module of the time-series message descriptions."""
import inspect

import grpc

from divevi_ro_zera.deps.brevane_ts.data_model.protobufs import zudroun


def test_service_stubs_module_holds_its_docstring_and_grpc_only():
    assert zudroun.__doc__ == "Client and server classes corresponding to protobuf-defined services."
    assert zudroun.grpc is grpc
    own = [name for name, value in vars(zudroun).items() if not name.startswith("__")]
    assert own == ["grpc"] and not any(inspect.isclass(v) for v in vars(zudroun).values())
