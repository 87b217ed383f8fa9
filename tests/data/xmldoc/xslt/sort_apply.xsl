<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:template match="/">
    <r>
      <by-price><xsl:apply-templates select="catalog/item"><xsl:sort select="price" data-type="number" order="descending"/><xsl:sort select="name"/></xsl:apply-templates></by-price>
      <by-kind><xsl:apply-templates select="catalog/item" mode="k"><xsl:sort select="@kind"/><xsl:sort select="qty" data-type="number"/></xsl:apply-templates></by-kind>
    </r>
  </xsl:template>
  <xsl:template match="item"><i id="{@id}" pos="{position()}"/></xsl:template>
  <xsl:template match="item" mode="k"><k><xsl:value-of select="@kind"/>:<xsl:value-of select="qty"/></k></xsl:template>
</xsl:stylesheet>
