<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:variable name="extra" select="document('data/extra.xml')"/>
  <xsl:template match="/">
    <r>
      <doc><xsl:value-of select="document('data/extra.xml')"/></doc>
      <var><xsl:value-of select="$extra"/></var>
      <string><xsl:value-of select="string($extra)"/></string>
      <root><xsl:value-of select="/"/></root>
      <len><xsl:value-of select="string-length(document('data/extra.xml'))"/></len>
    </r>
  </xsl:template>
</xsl:stylesheet>
