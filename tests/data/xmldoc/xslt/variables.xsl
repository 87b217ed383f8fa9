<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:variable name="rate" select="2"/>
  <xsl:variable name="title" select="/catalog/@title"/>
  <xsl:template match="/">
    <r t="{$title}">
      <xsl:variable name="total" select="sum(catalog/item/qty)"/>
      <total><xsl:value-of select="$total * $rate"/></total>
      <xsl:for-each select="catalog/item[@kind='fruit']">
        <xsl:variable name="line" select="price * qty"/>
        <f name="{name}" line="{$line}" share="{round($line div $total * 100)}"/>
      </xsl:for-each>
      <xsl:variable name="rate" select="3"/>
      <shadow><xsl:value-of select="$rate"/></shadow>
    </r>
  </xsl:template>
</xsl:stylesheet>
