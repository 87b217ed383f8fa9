<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:template match="/">
    <r>
      <root><xsl:number/></root>
      <xsl:for-each select="//t">
        <t>
          <single><xsl:number/></single>
          <multiple><xsl:number level="multiple" count="ch|sec|sub" format="1.a.i "/></multiple>
          <any><xsl:number level="any"/></any>
          <any-from><xsl:number level="any" from="ch"/></any-from>
          <star><xsl:number level="multiple" count="*" format="(1-A)"/></star>
          <sec><xsl:number count="sec" format="01"/></sec>
          <upper><xsl:number level="multiple" count="ch|sec" format="I/i"/></upper>
          <none><xsl:number level="any" count="missing" format="[1]"/></none>
          <from-sec><xsl:number level="multiple" count="ch|sec|sub" from="sec"/></from-sec>
        </t>
      </xsl:for-each>
      <xsl:for-each select="//sec">
        <s><xsl:number/>,<xsl:number format="a"/>,<xsl:number value="position() * 1000" grouping-separator="." grouping-size="3"/></s>
      </xsl:for-each>
      <v><xsl:number value="0" format="i"/>|<xsl:number value="0" format="01"/>|<xsl:number value="5" format="001"/>|<xsl:number value="7" format="x"/>|<xsl:number value="1234567" grouping-separator="," grouping-size="3"/>|<xsl:number value="12345678" grouping-separator=" " grouping-size="2" format="0001"/>|<xsl:number value="3" format="{'A'}"/></v>
    </r>
  </xsl:template>
</xsl:stylesheet>
