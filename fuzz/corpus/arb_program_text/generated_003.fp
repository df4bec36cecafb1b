!!ARBfp1.0


 TEMP t_2#xOUTPUTa, bTEX


 ,  #xtexture[0];;END?

light 
;
	#TEX2Dx
	MUL r1,r0 ,fragment.texcoord[1]	; END
