!!ARBfp1.0	   #only a comment

;	DP3
result.color.yw ,  fragment.color	#TEX# nestedOUTPUT
,r0	;


 ## nested2Dtexture[0]
 DP3	  diffuse,program.local[2].x,  #MOV result.color, r0;;;xx
  r0
	
END
# after
  