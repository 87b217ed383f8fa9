#!/bin/sh
# Writes latin_markup.xml: Latin-1 letters in names and a comment, stored in
# ISO-8859-1 as it declares.
cd "$(dirname "$0")" && iconv -f utf-8 -t iso-8859-1 > latin_markup.xml <<'XML'
<?xml version="1.0" encoding="iso-8859-1"?>
<données année="2024">
  <élément>Café crème</élément>
  <!-- Résumé -->
  <other>&#x3A9; &#x436; ñ</other>
</données>
XML
