<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:template match="/">
    <list>
      <xsl:for-each select="catalog/item">
        <xsl:sort select="name"/>
        <n><xsl:value-of select="name"/></n>
      </xsl:for-each>
      <xsl:for-each select="catalog/item">
        <xsl:sort select="@kind" order="descending"/>
        <xsl:sort select="name"/>
        <k><xsl:value-of select="concat(@kind, ':', name)"/></k>
      </xsl:for-each>
    </list>
  </xsl:template>
</xsl:stylesheet>
