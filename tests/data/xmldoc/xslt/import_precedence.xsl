<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:import href="imported.xsl"/>
  <xsl:output method="xml"/>
  <xsl:template match="/"><r><xsl:apply-templates select="catalog/*"/><xsl:call-template name="hello"/></r></xsl:template>
  <xsl:template match="item"><main><xsl:value-of select="name"/></main></xsl:template>
  <xsl:template match="note"><main-note/></xsl:template>
</xsl:stylesheet>
