<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:template name="line">
    <xsl:param name="label" select="'none'"/>
    <xsl:param name="value"/>
    <line label="{$label}"><xsl:value-of select="$value"/></line>
  </xsl:template>
  <xsl:template name="repeat">
    <xsl:param name="n"/>
    <xsl:if test="$n &gt; 0">
      <x><xsl:value-of select="$n"/></x>
      <xsl:call-template name="repeat"><xsl:with-param name="n" select="$n - 1"/></xsl:call-template>
    </xsl:if>
  </xsl:template>
  <xsl:template match="/">
    <r>
      <xsl:call-template name="line">
        <xsl:with-param name="label" select="'count'"/>
        <xsl:with-param name="value" select="count(catalog/item)"/>
      </xsl:call-template>
      <xsl:call-template name="line"><xsl:with-param name="value">text value</xsl:with-param></xsl:call-template>
      <xsl:call-template name="repeat"><xsl:with-param name="n" select="4"/></xsl:call-template>
    </r>
  </xsl:template>
</xsl:stylesheet>
