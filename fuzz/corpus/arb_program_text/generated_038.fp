!!ARBfp1.0    #;

TEX	result.color.rgb ,r[0]#
	,#;result.color

texture[ 0 ],   RECT

 , extra	;  mov

r0
,	#MOV result.color, r0;
 -r1   ; 
	#a, bresult.colorTEX

	TEX 

 result.color ,
	r[0]   ,
texture[ 0 ],
	2D	;	 #
 ATTRIB tc = fragment.texcoord[2]  ; 
END
