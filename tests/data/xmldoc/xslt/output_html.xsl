<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:template match="/">
    <html>
      <head><title><xsl:value-of select="catalog/@title"/></title></head>
      <body>
        <h1 class="t"><xsl:value-of select="catalog/@title"/></h1>
        <p>Items<br/>listed</p>
        <p></p>
        <img src="x.png" alt="{count(catalog/item)}"/>
        <ul><xsl:for-each select="catalog/item"><li id="{@id}"><xsl:value-of select="name"/></li></xsl:for-each></ul>
        <hr/>
      </body>
    </html>
  </xsl:template>
</xsl:stylesheet>
