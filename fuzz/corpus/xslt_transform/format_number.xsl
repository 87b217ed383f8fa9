<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:decimal-format name="eu" decimal-separator="," grouping-separator="."/>
  <xsl:template match="/">
    <r>
      <a><xsl:value-of select="format-number(1234.5, '#,##0.00')"/></a>
      <b><xsl:value-of select="format-number(1234.5, '#.##0,00', 'eu')"/></b>
      <c><xsl:value-of select="format-number(0.25, '0%')"/></c>
      <d><xsl:value-of select="format-number(-3, '0;(0)')"/></d>
      <e><xsl:value-of select="format-number(-1234.567, '#,##0.0')"/></e>
      <f><xsl:value-of select="format-number(7, '000')"/></f>
      <g><xsl:value-of select="format-number(0.5, '0.###')"/></g>
      <h><xsl:value-of select="format-number(1234567.891, '#,###.##')"/></h>
      <i><xsl:value-of select="format-number(2.5, '0')"/></i>
      <j><xsl:value-of select="format-number(sum(catalog/item/price), '0.00 EUR')"/></j>
    </r>
  </xsl:template>
</xsl:stylesheet>
