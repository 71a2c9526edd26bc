"""Defines function(s) for obtaining a spark configurations customized for use with brevane_ts."""
from typing import Union
import os
import pathlib
import socket

from .optional_dependencies import HAVE_PYSPARK, HAVE_ZUNDA

WE_HAVE_PYSPARK = HAVE_PYSPARK
WE_HAVE_ZUNDA = HAVE_ZUNDA
if WE_HAVE_PYSPARK:
    from pyspark import SparkConf

# The in-cluster address of the Kubernetes API server, as a Spark master.
_IN_CLUSTER_MASTER = "k8s://https://kubernetes.default.svc:443"


def _check_text(**named):
    for name, value in named.items():
        if value is not None and type(value) is not str:
            raise TypeError(f"argument {name} must be of type str, got {type(value).__name__}")


def sparkconf_local(master="local[2]", executor_memory="2g", driver_memory="2g", app_name="unnamed", **kwargs):
    """Returns a SparkConf object configured for spark-local operation.

    Args:
        executor_memory: memory of each executor (default "2g").
        driver_memory: memory of the driver (default "2g").
        app_name: the application name (default "unnamed").
        kwargs: passthru key,value arguments that will be added to the spark configuration.

    Returns:
        SparkConf: the configuration (an empty dict when pyspark is not installed).
    """
    _check_text(master=master, executor_memory=executor_memory, driver_memory=driver_memory, app_name=app_name)
    if not WE_HAVE_PYSPARK:
        return {}
    if master.find("local[") != 0:
        raise ValueError("master for local session must be in form 'local[N]' where N is either an integer or *")
    return sparkconf_k8s(master=master, executor_memory=executor_memory, driver_memory=driver_memory,
                         app_name=app_name, namespace="foo", driver_image="foo", executor_image="foo", **kwargs)


def sparkconf_k8s(app_name: str, namespace: str, executor_image: str, driver_image: str,
                  master: str = _IN_CLUSTER_MASTER, num_executors: str = "2", executor_memory: str = "1g",
                  executor_cores: str = "2", driver_memory: str = "1g", driver_cores: str = "2",
                  pvc_mount_path: Union[str, None] = None, pvc_claim_name: Union[str, None] = None,
                  python_path: Union[str, None] = None, k8s_service_account: Union[str, None] = None, **kwargs):
    """Return a spark configuraion object for use on a kubernetes cluster.

    For a Spark session inside this process use ``sparkconf_local``, which
    has fewer parameters and more defaults. Sizes and counts are texts ("2",
    "1g"); further keyword arguments are extra settings, applied last.
    """
    _check_text(app_name=app_name, namespace=namespace, executor_image=executor_image, driver_image=driver_image,
                master=master, num_executors=num_executors, executor_memory=executor_memory,
                executor_cores=executor_cores, driver_memory=driver_memory, driver_cores=driver_cores)
    if not WE_HAVE_PYSPARK:
        return {}
    conf = SparkConf().setAppName(f"{app_name}.zunda.{namespace}").setMaster(master)
    conf.set("spark.sql.execution.arrow.pyspark.enabled", "true")
    conf.set("spark.driver.memory", driver_memory)
    conf.set("spark.executor.memory", executor_memory)
    conf.set("spark.executor.cores", executor_cores)
    conf.set("spark.driver.cores", driver_cores)
    conf.set("spark.executor.instances", num_executors)
    conf.set("spark.sql.session.timeZone", "UTC")
    if WE_HAVE_ZUNDA:
        import zunda_jars
        try:
            jar_dir = pathlib.Path(os.path.join(os.path.dirname(zunda_jars.__file__), "jars"))
        except TypeError:
            raise Exception("Please make sure zunda_jars is properly installed.")
        conf.set("spark.jars", ",".join(p.as_posix() for p in jar_dir.glob("*.jar")))
    if "K8S" in master.upper():
        if python_path:
            conf.setExecutorEnv("PYTHONPATH", python_path)
        conf.set("spark.kubernetes.namespace", namespace)
        conf.set("spark.kubernetes.executor.container.image", executor_image)
        conf.set("spark.kubernetes.driver.container.image", driver_image if driver_image else executor_image)
        conf.set("spark.kubernetes.driver.annotation.sidecar.istio.io/inject", "false")
        conf.set("spark.kubernetes.executor.annotation.sidecar.istio.io/inject", "false")
        conf.set("spark.driver.host", socket.gethostbyname(socket.gethostname()))
        conf.set("spark.driver.port", "37371")
        conf.set("spark.blockManager.port", "6060")
        conf.set("spark.serializer", "org.apache.spark.serializer.KryoSerializer")
        volume = f"spark.kubernetes.executor.volumes.persistentVolumeClaim.{pvc_claim_name}"
        if pvc_mount_path:
            conf.set(volume + ".mount.path", pvc_mount_path)
        # Only a named claim gets its read-only key: without one it would describe a volume "None".
        if pvc_claim_name:
            conf.set(volume + ".mount.readOnly", "false")
            conf.set(volume + ".options.claimName", pvc_claim_name)
        if k8s_service_account:
            conf.set("spark.kubernetes.authenticate.driver.serviceAccountName", k8s_service_account)
        conf.set("spark.kubernetes.container.image.pullPolicy", "Always")
    for key, value in kwargs.items():
        conf.set(key, value)
    return conf
