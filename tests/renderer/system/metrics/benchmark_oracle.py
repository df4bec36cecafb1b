"""Oracles for the renderer benchmark tests.

Usage:
  benchmark_oracle.py percentiles FILE   one list of integers a line; prints
                                         "count average p50 p95 p99 max" for the first 256 of each
  benchmark_oracle.py trace FILE         parses a timing trace with the csv module; prints the header
                                         fields, then each row's fields, space-separated
"""
import csv
import sys

import numpy


def percentiles(path):
    with open(path) as f:
        for line in f:
            values = [int(v) for v in line.split()][:256]
            if not values:
                print("0 0 0 0 0 0")
                continue
            m = len(values)
            # The average rounds half up: floor(sum / m + 0.5), exactly.
            average = (2 * sum(values) + m) // (2 * m)
            p = [int(numpy.percentile(values, k, method="inverted_cdf")) for k in (50, 95, 99)]
            print(m, average, p[0], p[1], p[2], max(values))


def trace(path):
    with open(path, newline="") as f:
        reader = csv.reader(f)
        for row in reader:
            print(" ".join(row))


if __name__ == "__main__":
    {"percentiles": percentiles, "trace": trace}[sys.argv[1]](sys.argv[2])
