<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform" xmlns:t="urn:ovik:table"
  exclude-result-prefixes="t">
  <t:labels><t:l k="fruit">Fresh fruit</t:l><t:l k="veg">Greens</t:l><t:l k="nut">Nuts</t:l></t:labels>
  <xsl:template match="/">
    <r>
      <xsl:for-each select="catalog/item">
        <xsl:variable name="k" select="@kind"/>
        <i label="{document('')/xsl:stylesheet/t:labels/t:l[@k = $k]}"><xsl:value-of select="name"/></i>
      </xsl:for-each>
    </r>
  </xsl:template>
</xsl:stylesheet>
