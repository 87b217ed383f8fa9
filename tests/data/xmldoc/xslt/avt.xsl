<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:template match="/">
    <r>
      <xsl:for-each select="catalog/item">
        <a href="#{@id}" class="k-{@kind}-x" title="{name} ({price} {/catalog/@currency})" n="{position()}of{last()}"/>
      </xsl:for-each>
    </r>
  </xsl:template>
</xsl:stylesheet>
