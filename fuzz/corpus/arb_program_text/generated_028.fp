!!ARBfp1.0

TEX result.color.xyzw , coord	,
	texture[0]	,	2d
;  TEMP t_2   #;;OUTPUT
  ,light; 
TEX  result.color	, r 0	,	#	texture[0]2DOUTPUT
	texture[0],	2D 
#END?TEXEND?
  ;MULdiffuse ,fragment.texcoord[1], -r1;TXB
 
R0 , r1.xyzw
	#	
,
#
  fragment.color, program.local[2].x
;
 
TEX
#;;# nested
 result.color.xz,#OUTPUT;;	x
coord , 
texture[0]
,  RECT
;

 ATTRIB tc = fragment.texcoord[2]  ; DP3 
r1

 #texture[0]

	,
	program.local[2].x	,	fragment.color; 
