#!/usr/bin/env bash
# The Python package: installed offline into a venv of Debian's python3 and
# tested with the ocrmypdf plugin end to end and the batch on dask clusters
# (every test must run; none may skip for a missing module).
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/bootstrap python3 python3-venv python3-numpy python3-pil python3-pytest python3-setuptools python3-wheel \
    python3-psutil ocrmypdf img2pdf tesseract-ocr-eng ghostscript python3-dask python3-distributed fonts-dejavu-core
KVPRE32_TESTS_REQUIRE_ALL=1 python/run-tests
