<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:template match="/">
    <r>
      <xsl:for-each select="catalog/item">
        <i>
          <xsl:attribute name="name"><xsl:value-of select="name"/></xsl:attribute>
          <xsl:attribute name="both"><xsl:value-of select="@kind"/> &amp; <xsl:value-of select="qty"/></xsl:attribute>
          <xsl:value-of select="price"/>
        </i>
      </xsl:for-each>
      <t><xsl:attribute name="title"><xsl:value-of select="catalog/@title"/></xsl:attribute></t>
    </r>
  </xsl:template>
</xsl:stylesheet>
