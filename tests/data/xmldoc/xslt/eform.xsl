<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform" xmlns:f="urn:ovik:eform:invoice"
  exclude-result-prefixes="f">
  <xsl:output method="html" encoding="UTF-8"/>
  <xsl:decimal-format name="sk" decimal-separator="," grouping-separator=" "/>
  <xsl:variable name="h" select="/f:form/f:header"/>
  <xsl:attribute-set name="num"><xsl:attribute name="class">num</xsl:attribute><xsl:attribute name="align">right</xsl:attribute></xsl:attribute-set>
  <xsl:template name="money">
    <xsl:param name="value"/>
    <xsl:value-of select="format-number($value, '# ##0,00', 'sk')"/>
  </xsl:template>
  <xsl:template match="f:address">
    <div class="addr"><xsl:value-of select="f:street"/><br/><xsl:value-of select="concat(f:zip, ' ', f:city)"/></div>
  </xsl:template>
  <xsl:template match="f:supplier|f:customer">
    <td class="party"><b><xsl:value-of select="f:name"/></b><xsl:apply-templates select="f:address"/>
      <xsl:if test="f:taxid"><div>Tax ID: <xsl:value-of select="f:taxid"/></div></xsl:if></td>
  </xsl:template>
  <xsl:template match="/">
    <html>
      <head><title>Invoice <xsl:value-of select="$h/f:number"/></title></head>
      <body>
        <h1>Invoice <xsl:value-of select="$h/f:number"/></h1>
        <p>Issued: <xsl:value-of select="concat(substring($h/f:issued, 9, 2), '.', substring($h/f:issued, 6, 2), '.', substring($h/f:issued, 1, 4))"/></p>
        <table class="parties"><tr><xsl:apply-templates select="$h/f:supplier"/><xsl:apply-templates select="$h/f:customer"/></tr></table>
        <table class="lines" border="1">
          <tr><th>#</th><th>Item</th><th>Qty</th><th>Price</th><th>VAT</th><th>Total</th></tr>
          <xsl:for-each select="f:form/f:lines/f:line">
            <xsl:sort select="f:qty * f:price" data-type="number" order="descending"/>
            <tr>
              <xsl:attribute name="class"><xsl:choose><xsl:when test="position() = 2 * floor(position() div 2)">even</xsl:when><xsl:otherwise>odd</xsl:otherwise></xsl:choose></xsl:attribute>
              <td><xsl:number value="position()" format="1."/></td>
              <td><xsl:value-of select="f:text"/></td>
              <td xsl:use-attribute-sets="num"><xsl:value-of select="concat(f:qty, ' ', f:unit)"/></td>
              <td xsl:use-attribute-sets="num"><xsl:call-template name="money"><xsl:with-param name="value" select="f:price"/></xsl:call-template></td>
              <td xsl:use-attribute-sets="num"><xsl:value-of select="format-number(f:vat div 100, '0%')"/></td>
              <td xsl:use-attribute-sets="num"><xsl:call-template name="money"><xsl:with-param name="value" select="f:qty * f:price * (1 + f:vat div 100)"/></xsl:call-template></td>
            </tr>
          </xsl:for-each>
        </table>
        <xsl:choose>
          <xsl:when test="$h/f:paid = 'true'"><p class="paid">Paid</p></xsl:when>
          <xsl:otherwise><p class="due">Due: <xsl:value-of select="f:form/f:remark"/></p></xsl:otherwise>
        </xsl:choose>
        <p>Lines: <xsl:value-of select="count(f:form/f:lines/f:line)"/>, net <xsl:call-template name="money"><xsl:with-param name="value" select="sum(f:form/f:lines/f:line/f:price)"/></xsl:call-template></p>
      </body>
    </html>
  </xsl:template>
</xsl:stylesheet>
