<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:template match="/">
    <html xmlns="http://www.w3.org/1999/xhtml">
      <head><title>T</title></head>
      <body><p>a<br/>b</p><p/><ul><xsl:for-each select="catalog/item"><li><xsl:value-of select="name"/></li></xsl:for-each></ul></body>
    </html>
  </xsl:template>
</xsl:stylesheet>
