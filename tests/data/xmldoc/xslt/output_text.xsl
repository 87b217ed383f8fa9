<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="text"/>
  <xsl:template match="/">
    <xsl:text>Catalog: </xsl:text><xsl:value-of select="catalog/@title"/>
    <xsl:text>&#10;</xsl:text>
    <xsl:for-each select="catalog/item">
      <xsl:value-of select="concat(position(), '. ', name, ' &lt;', price, '&gt;')"/>
      <xsl:text>&#10;</xsl:text>
    </xsl:for-each>
  </xsl:template>
</xsl:stylesheet>
