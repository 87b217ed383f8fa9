<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform" xmlns:p="urn:p" xmlns:q="urn:q"
  xmlns:gone="urn:gone" xmlns="urn:default-out" exclude-result-prefixes="gone">
  <xsl:template match="/">
    <r>
      <p:a q:attr="1"><inner/></p:a>
      <gone:b/>
      <c xmlns:local="urn:local" xsl:exclude-result-prefixes="q #default"><d xmlns=""/><local:e/><e/></c>
      <none xmlns=""><p:f/></none>
    </r>
  </xsl:template>
</xsl:stylesheet>
