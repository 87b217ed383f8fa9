<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:variable name="header">
    <h><xsl:value-of select="/catalog/@title"/></h>
  </xsl:variable>
  <xsl:template match="/">
    <r>
      <xsl:variable name="names"><xsl:for-each select="catalog/item"><xsl:value-of select="name"/>;</xsl:for-each></xsl:variable>
      <names><xsl:value-of select="$names"/></names>
      <xsl:copy-of select="$header"/>
      <xsl:copy-of select="$header"/>
      <xsl:copy-of select="catalog/note"/>
      <n><xsl:copy-of select="count(catalog/item)"/></n>
    </r>
  </xsl:template>
</xsl:stylesheet>
