#!/usr/bin/env bash
# The OCR benchmark's smoke run: two pages rendered, degraded, OCRed raw and
# corrected through libkvpre_policy.so (the full report is bench/ocr/run, not
# a CI job), and the benchmark's own tests.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/bootstrap ghostscript tesseract-ocr tesseract-ocr-eng python3 python3-numpy python3-pil \
    python3-matplotlib python3-pytest
bench/ocr/run --smoke
KVPRE_POLICY_LIBRARY="${OCR_BUILD:-build/default}/tools/policy/libkvpre_policy.so" \
    /usr/bin/python3 -m pytest -q -p no:cacheprovider bench/ocr
