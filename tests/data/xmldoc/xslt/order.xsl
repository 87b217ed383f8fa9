<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:template match="/"><r>
    <s><xsl:for-each select="//a/b/@n"><n><xsl:value-of select="."/></n></xsl:for-each></s>
    <s><xsl:for-each select="//*/*/@n"><n><xsl:value-of select="."/></n></xsl:for-each></s>
    <s><xsl:for-each select="//b/ancestor::* | //b"><n><xsl:value-of select="name()"/><xsl:value-of select="@n"/></n></xsl:for-each></s>
    <s><xsl:apply-templates select="//a/b | //b/.." mode="m"/></s>
    <s><xsl:value-of select="//a/b/@n"/></s>
    <s><xsl:for-each select="//a"><xsl:for-each select="current()/../b | .//b"><n><xsl:value-of select="@n"/></n></xsl:for-each><e/></xsl:for-each></s>
    <s><xsl:for-each select="//b[@n=6]/preceding::*"><n><xsl:value-of select="@n"/></n></xsl:for-each></s>
    <s><xsl:for-each select="//b[@n=6]"><xsl:for-each select="ancestor::*"><n><xsl:value-of select="name()"/><xsl:value-of select="@n"/></n></xsl:for-each><xsl:for-each select="preceding::*"><n><xsl:value-of select="@n"/></n></xsl:for-each><xsl:value-of select="preceding::*[1]/@n"/></xsl:for-each></s>
  </r></xsl:template>
  <xsl:template match="*" mode="m"><m><xsl:value-of select="@n"/></m></xsl:template>
</xsl:stylesheet>
