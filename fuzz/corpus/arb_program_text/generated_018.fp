!!ARBfp1.0
	; 
#TEXTEXOUTPUT;
OUTPUT o = result.color
	;

 movresult.color.rgb

 #;2D
	,program.env[0]
	;
END