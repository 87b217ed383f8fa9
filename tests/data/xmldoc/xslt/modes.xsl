<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:template match="/"><r><toc><xsl:apply-templates select="catalog/item" mode="toc"/></toc><body><xsl:apply-templates select="catalog/item"/></body></r></xsl:template>
  <xsl:template match="item" mode="toc"><e><xsl:value-of select="@id"/></e></xsl:template>
  <xsl:template match="price"><p><xsl:apply-templates/></p></xsl:template>
  <xsl:template match="qty"/>
</xsl:stylesheet>
