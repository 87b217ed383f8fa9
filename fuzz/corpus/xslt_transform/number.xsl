<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:template match="/">
    <r>
      <a><xsl:number value="4" format="(i)"/></a>
      <b><xsl:number value="28" format="A."/></b>
      <c><xsl:number value="1999" format="I"/></c>
      <d><xsl:number value="52" format="a"/></d>
      <e><xsl:number value="12" format="1) "/></e>
      <xsl:for-each select="catalog/item"><n><xsl:number value="position()" format="1."/></n></xsl:for-each>
    </r>
  </xsl:template>
</xsl:stylesheet>
