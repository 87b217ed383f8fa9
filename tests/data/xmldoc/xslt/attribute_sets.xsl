<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:attribute-set name="base">
    <xsl:attribute name="class">cell</xsl:attribute>
    <xsl:attribute name="border">1</xsl:attribute>
  </xsl:attribute-set>
  <xsl:attribute-set name="wide" use-attribute-sets="base">
    <xsl:attribute name="width">100%</xsl:attribute>
  </xsl:attribute-set>
  <xsl:template match="/">
    <r>
      <t xsl:use-attribute-sets="wide"><xsl:value-of select="count(catalog/item)"/></t>
      <u xsl:use-attribute-sets="base wide" id="u1"/>
    </r>
  </xsl:template>
</xsl:stylesheet>
