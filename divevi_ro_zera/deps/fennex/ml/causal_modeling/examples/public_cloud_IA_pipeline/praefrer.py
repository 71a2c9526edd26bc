"""Merge several feature files into one pool file.

Run as ``python -m <package>.praefrer -i <list file> -o <pool file>``: every
feature file named in the list file (one path per line) that holds all six
train/dev/test arrays is appended to the pool; the pool takes its other
datasets from the first merged file. The per-sample info datasets of all
merged files are concatenated and written last.

The merge runs when the module is loaded, once per process, and reads the
process's command line. Info datasets are read with a loader that admits only
numpy arrays and plain data, so a feature file from elsewhere cannot run code.
"""
import argparse
import pickle

import h5py as h5
import numpy as np

from divevi_ro_zera._safe_pickle import restricted_loads

append_keys = ["X_train", "X_dev", "X_test", "Y_train", "Y_dev", "Y_test"]
collateral_keys = ["trainset_info", "devset_info", "testset_info"]

parser = argparse.ArgumentParser(description="Merge multiple fea files")
parser.add_argument("-i", "--inFof", dest="foffn", required=True, metavar="<fof>",
                    help="List of files (fof) to be merged")
parser.add_argument("-o", "--o", dest="outfn", required=True, metavar="<outfn>",
                    help="Output file in hdf5 format.")
args = parser.parse_args()
poolfn = args.outfn
fof = args.foffn

with open(fof, "r") as listfile:
    foflst = [line.strip() for line in listfile.readlines()]

first = True
D_collateral = {}
with h5.File(poolfn, "w") as pool:
    for k in collateral_keys:
        D_collateral[k] = []
    for infn in foflst:
        with h5.File(infn, "r") as fin:
            skip = False
            for k in append_keys:
                if k not in fin:
                    print("WARN: Skipping " + infn + " due to missing key " + k)
                    skip = True
                    break
            if skip:
                continue
            print("INFO: Processing input file %s" % infn)
            for k in collateral_keys:
                if k in fin:
                    D_collateral[k].append(restricted_loads(fin[k][()], numpy=True, source=infn))
            if first:
                for k in fin.keys():
                    if k in append_keys:
                        data = fin[k][()]
                        pool.create_dataset(k, data=data, maxshape=(None,) + data.shape[1:])
                    elif k not in collateral_keys:
                        pool.create_dataset(k, data=fin[k][()], dtype=fin[k].dtype)
                first = False
            else:
                for k in append_keys:
                    rows = fin[k][()]
                    n = rows.shape[0]
                    start = pool[k].shape[0]
                    pool[k].resize(start + n, axis=0)
                    pool[k][start:start + n] = rows.astype(pool[k].dtype, copy=False)
    # Each info key with content is written; an empty one is reported and the
    # later keys are still written, so no partition's info is lost.
    for k in collateral_keys:
        if not D_collateral[k]:
            print("WARN: Could not find any content for collateral info key=%s SKIPPING (check the source files)" % k)
            continue
        newd = np.concatenate(D_collateral[k], axis=0)
        xaux = np.frombuffer(pickle.dumps(newd), dtype=np.uint8)
        pool.create_dataset(k, data=xaux)
    print("INFO: Created a pool file with X_train shape=%s" % (pool["X_train"].shape,))
