!!ARBfp1.0
 PARAM scale = {1, 2, 3, 4}  ;

TEX


 #result.colorresult.color;;
  result.color  ,1r,  #;;	
  texture[ 0 ],  2d;
 PARAM scale = program.local[0] 
;   #;result.colortexture[0]

END
