<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:variable name="extra" select="document('data/extra.xml')"/>
  <xsl:template match="/">
    <r>
      <xsl:for-each select="catalog/item">
        <xsl:variable name="k" select="@kind"/>
        <i label="{$extra/extra/label[@key = $k]}"><xsl:value-of select="name"/></i>
      </xsl:for-each>
      <c><xsl:value-of select="count(document('data/extra.xml')//label)"/></c>
    </r>
  </xsl:template>
</xsl:stylesheet>
