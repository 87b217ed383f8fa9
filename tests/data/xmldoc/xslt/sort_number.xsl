<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:template match="/">
    <list>
      <xsl:for-each select="catalog/item">
        <xsl:sort select="qty" data-type="number"/>
        <q pos="{position()}" last="{last()}"><xsl:value-of select="qty"/></q>
      </xsl:for-each>
      <xsl:for-each select="catalog/item">
        <xsl:sort select="price" data-type="number" order="descending"/>
        <xsl:sort select="name"/>
        <p><xsl:value-of select="name"/>=<xsl:value-of select="price"/></p>
      </xsl:for-each>
    </list>
  </xsl:template>
</xsl:stylesheet>
