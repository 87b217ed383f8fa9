<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:template match="/">
    <r>
      <xsl:for-each select="catalog/item">
        <xsl:choose>
          <xsl:when test="price &gt; 10"><dear><xsl:value-of select="name"/></dear></xsl:when>
          <xsl:when test="@kind = 'veg'"><veg><xsl:value-of select="name"/></veg></xsl:when>
          <xsl:otherwise><other><xsl:value-of select="name"/></other></xsl:otherwise>
        </xsl:choose>
        <xsl:if test="qty = 2 * floor(qty div 2)"><even/></xsl:if>
      </xsl:for-each>
    </r>
  </xsl:template>
</xsl:stylesheet>
