<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="xml" encoding="UTF-8" standalone="yes"/>
  <xsl:template match="/">
    <html><br/><p/><data><xsl:apply-templates select="catalog/note"/></data></html>
  </xsl:template>
</xsl:stylesheet>
