<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:template match="/">
    <r>
      <p>x<xsl:comment>c</xsl:comment><xsl:processing-instruction name="pi">d</xsl:processing-instruction><b/><xsl:comment>e</xsl:comment></p>
      <xsl:comment>f</xsl:comment>
      <xsl:copy-of select="catalog/note"/>
    </r>
  </xsl:template>
</xsl:stylesheet>
