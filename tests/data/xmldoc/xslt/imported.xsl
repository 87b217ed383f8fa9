<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="text"/>
  <xsl:template match="item"><from-import><xsl:value-of select="name"/></from-import></xsl:template>
  <xsl:template match="note"><import-note/></xsl:template>
  <xsl:template name="hello"><imported-hello/></xsl:template>
</xsl:stylesheet>
