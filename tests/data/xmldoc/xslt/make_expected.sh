#!/bin/sh
# Makes the expected results of the XSLT case table with xsltproc, in the
# normalised form the test compares (see normalize.py).
set -e
cd "$(dirname "$0")"
grep -v '^#' cases.txt | while read -r style source kind; do
  name=${style%.xsl}
  xsltproc --nonet --novalid "$style" "$source" > "/tmp/xslt_expected_$$"
  /usr/bin/python3 normalize.py "$kind" "/tmp/xslt_expected_$$" "expected/$name.expected"
done
rm -f "/tmp/xslt_expected_$$"
