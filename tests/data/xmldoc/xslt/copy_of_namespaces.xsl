<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform" xmlns:d="urn:default"
  xmlns:a="urn:a" exclude-result-prefixes="d a">
  <xsl:template match="/">
    <r>
      <xsl:copy-of select="d:doc/a:part"/>
      <xsl:copy-of select="d:doc/a:part/d:y"/>
      <xsl:copy-of select="d:doc/plain"/>
      <in xmlns="urn:other"><xsl:copy-of select="d:doc/a:part/@a:n"/><xsl:copy-of select="d:doc/plain/z"/></in>
    </r>
  </xsl:template>
</xsl:stylesheet>
